# fish completion for korvex-update-station (the service bench's window).
# A test checks that every option in its --help appears here.
complete -c korvex-update-station -f
complete -c korvex-update-station -a "(__fish_complete_path (commandline -ct) | string match -r -- '(?i)^.*(?:\\.dat|/)\t.*')"
complete -c korvex-update-station -l record -r -F -d 'Append the records to this file'
complete -c korvex-update-station -l max-parallel -x -a '1 2 4 8 16 32 64' -d 'At most this many updates at once'
complete -c korvex-update-station -l stall-seconds -x -d 'End an update without progress after this many seconds'
complete -c korvex-update-station -l yes -d 'Start without asking to confirm the versions'
complete -c korvex-update-station -l allow-unsigned -d 'Write an unsigned image without asking'
complete -c korvex-update-station -l require-signature -d 'Refuse images not signed by a trusted key'
complete -c korvex-update-station -l allow-older -d "Also write images older than a controller's firmware"
complete -c korvex-update-station -l simulate -a '3025 600d' -d 'Emulated controllers instead of USB ones'
complete -c korvex-update-station -l simulate-controllers -x -a '1 2 4 8 16' -d 'With --simulate: this many of them'
complete -c korvex-update-station -l simulate-reply-ms -x -d 'With --simulate: answer this many milliseconds late'
complete -c korvex-update-station -l simulate-plug-every -x -d 'With --simulate: replace a pulled controller after this many ms'
complete -c korvex-update-station -l lang -x -a 'en zh_CN ru de ja es pt_BR fr pl tr ko zh_TW' -d 'Show the texts in this language'
complete -c korvex-update-station -s h -l help -d 'Show the help'
complete -c korvex-update-station -l version -d 'Show the version'
