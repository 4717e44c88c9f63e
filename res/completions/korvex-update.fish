# fish completion for korvex-update (the dialog). A test checks that every
# option in its --help appears here.
complete -c korvex-update -f
complete -c korvex-update -l simulate -a '3025 600d' -d 'Use the built-in emulated controller'
complete -c korvex-update -l simulate-fresh -d 'With --simulate: start from a new emulated controller'
complete -c korvex-update -l trace -r -F -d 'Record the wire in this file (JSON Lines)'
complete -c korvex-update -l verbose -d 'Print diagnostic lines on stderr'
complete -c korvex-update -l lang -x -a 'en zh_CN ru de ja es pt_BR fr pl tr ko zh_TW' -d 'Show the texts in this language'
complete -c korvex-update -s h -l help -d 'Show the help'
complete -c korvex-update -l version -d 'Show the version'
