// The two checksums that travel in packets.
#pragma once

#include <cstdint>

// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final
// xor. A count of 0 or less gives 0xFFFF, the CRC of an empty run.
uint16_t Crc16Modbus(const uint8_t* data, int32_t count);

// The same CRC computed bit by bit, as the device documents it; kept as
// the reference that the table-driven version is checked against.
uint16_t Crc16ModbusBitwise(const uint8_t* data, int32_t count);

// Sum of the bytes modulo 256.
uint8_t Sum8(const uint8_t* data, uint16_t count);
