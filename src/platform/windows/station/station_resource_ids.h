// Identifiers shared by the station window's resource script, its code
// and the program that drives it in the tests.
#pragma once

#define IDD_STATION 201
#define IDR_STATION_ICON 128

#define IDC_IMAGE 1101
#define IDC_TOTALS 1102
#define IDC_RATE 1103
#define IDC_RECORD 1104
#define IDC_CHOOSE 1105
#define IDC_START 1106
#define IDC_STOP 1107
#define IDC_MESSAGE_NAME 1108
#define IDC_MESSAGE 1109
#define IDC_TILES_NAME 1110
#define IDC_TILES 1111
#define IDC_STATION_ANNOUNCE 1112

// Each tile's controls, inside IDC_TILES: tile i's part p is
// IDC_TILE_FIRST + i * IDC_TILE_PARTS + p.
#define IDC_TILE_FIRST 2000
#define IDC_TILE_PARTS 8
#define TILE_PORT 0
#define TILE_ICON 1
#define TILE_WORD 2
#define TILE_BAR_NAME 3
#define TILE_BAR 4
#define TILE_DETAIL 5
#define TILE_VERSIONS 6

// The class of the tile area, registered before the dialog is made.
#define STATION_TILES_CLASS L"KorvexStationTiles"
