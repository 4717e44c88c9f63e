# shellcheck shell=sh
# Sourced from the checkout's top (not run): artefact KIND [ARCH] prints
# the name of one of a release's downloads for $version, from
# packaging/artefacts.
# shellcheck disable=SC2154 # version is the sourcing script's
artefact() {
  artefact_name=$(sed -n "s/^$1=//p" packaging/artefacts)
  if [ -z "$artefact_name" ]; then
    echo "packaging/artefacts names no '$1' download" >&2
    exit 1
  fi
  printf '%s\n' "$artefact_name" | sed -e "s/{version}/$version/g" -e "s/{arch}/${2:-}/g"
}
