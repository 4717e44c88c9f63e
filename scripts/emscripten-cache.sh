# shellcheck shell=sh
# Sourced (not run): where emscripten finds its compiled system libraries.
# Debian's emscripten ships them complete in a frozen cache (FROZEN_CACHE:
# never built into), which only root may write; any user can read it, so
# it serves everyone. A cache of the user's own would start empty, and a
# frozen emscripten refuses to fill it. Only an emscripten whose cache is
# not frozen, and not writable, gets a user folder. EM_CACHE, when set,
# wins.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then
  if grep -q '^FROZEN_CACHE *= *True' /usr/share/emscripten/.emscripten 2>/dev/null &&
    [ -f /usr/share/emscripten/cache/sysroot_install.stamp ]; then
    :
  else
    export EM_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/emscripten"
  fi
fi
