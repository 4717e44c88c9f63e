# fish completion for korvex-update-cli. A test checks that every option
# and command in its --help appears here.
set -l commands list info inspect flash plan verify station records check update catalog
complete -c korvex-update-cli -f

complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a list -d 'List the connected controllers'
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a info -d 'Identify the connected controller'
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a inspect -d 'Show the layout of a firmware image'
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a flash -d 'Write a firmware image into the controller'
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a plan -d 'Show which blocks flashing an image would write'
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Check that the controller holds an image'
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a station -d 'Update every controller plugged into the bench'
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a records -d 'Sum up the record files of the station'
complete -c korvex-update-cli -n "__fish_seen_subcommand_from inspect flash plan verify station" -a "(__fish_complete_path (commandline -ct) | string match -r -- '(?i)^.*(?:\\.dat|/)\t.*')"
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a check -d "Say whether the maker's catalog has newer firmware"
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a update -d "Download the catalog's newest firmware and flash it"
complete -c korvex-update-cli -n "not __fish_seen_subcommand_from $commands" -a catalog -d 'Write catalog.json from a folder of images'
complete -c korvex-update-cli -n "__fish_seen_subcommand_from records" -F
complete -c korvex-update-cli -n "__fish_seen_subcommand_from catalog" -a "(__fish_complete_directories)"

complete -c korvex-update-cli -l simulate -a '3025 600d' -d 'Use the built-in emulated controller'
complete -c korvex-update-cli -l simulate-controllers -x -a '1 2 4 8 16' -d 'With --simulate: this many emulated controllers'
complete -c korvex-update-cli -l simulate-reply-ms -x -d 'With --simulate: answer this many milliseconds late'
complete -c korvex-update-cli -l simulate-fresh -d 'With --simulate: start from a new emulated controller'
complete -c korvex-update-cli -l device -r -a "(__fish_complete_path /dev/hidraw)" -d 'Use only the controller at this path'
complete -c korvex-update-cli -l log -r -F -d 'Write the update log to this file'
complete -c korvex-update-cli -l all -d 'Flash every connected controller at once'
complete -c korvex-update-cli -l stall-seconds -x -d 'flash --all, station: end an update without progress for this many seconds'
complete -c korvex-update-cli -l max-parallel -x -d 'station: at most this many updates at once'
complete -c korvex-update-cli -l record -r -F -d 'station: append the records to this file'
complete -c korvex-update-cli -l simulate-plug-every -x -d 'With --simulate and station: plug a fresh controller in after each result'
complete -c korvex-update-cli -l allow-unsigned -d 'flash, station: write an unsigned image without asking'
complete -c korvex-update-cli -l require-signature -d 'flash, station: refuse images not signed by a trusted key'
complete -c korvex-update-cli -l allow-older -d "station: also write images older than the controller's firmware"
complete -c korvex-update-cli -l refuse-older -d "flash: refuse an image older than the controller's firmware"
complete -c korvex-update-cli -l expect-sha256 -x -d 'flash: write only an image with this SHA-256'
complete -c korvex-update-cli -l expect-confirmation -x -d 'flash: confirm only this text'
complete -c korvex-update-cli -l expect-product -x -d 'flash: write only into these products'
complete -c korvex-update-cli -l trace -r -F -d 'Record the wire in this file (JSON Lines)'
complete -c korvex-update-cli -l simulate-from -r -F -d 'Play a trace back as the controller'
complete -c korvex-update-cli -l replay-fast -d 'With --simulate-from: answer at once'
complete -c korvex-update-cli -l json -d 'One JSON object per line on stdout'
complete -c korvex-update-cli -l csv -d 'records: every record as CSV instead of the summary'
complete -c korvex-update-cli -l catalog -x -d "check, update: the maker's signed catalog (URL)"
complete -c korvex-update-cli -l from-catalog -d "station: take the catalog's newest image instead of a file"
complete -c korvex-update-cli -l serial -x -d "catalog: the catalog's serial"
complete -c korvex-update-cli -l products -x -a '3025,600d 3025 600d' -d 'catalog: the products the images are for'
complete -c korvex-update-cli -l released -x -d "catalog: the images' release date (YYYY-MM-DD)"
complete -c korvex-update-cli -s y -l yes -d 'Confirm the firmware version without asking'
complete -c korvex-update-cli -l verbose -d 'Print diagnostic lines on stderr'
complete -c korvex-update-cli -l lang -x -a 'en zh_CN ru de ja es pt_BR fr pl tr ko zh_TW' -d 'Show the texts in this language'
complete -c korvex-update-cli -s h -l help -d 'Show the help'
complete -c korvex-update-cli -l version -d 'Show the version'
