#!/usr/bin/env bash
# Installs what Voxelmere needs to build and test, where it is missing (Debian).
set -euo pipefail
# python3-nibabel and python3-pil write test fixtures as other programs do; strace kills a
# write between two renames; dcmtk writes DICOM fixtures and GDCM's tools compressed ones;
# mricron-data holds the brain that limits are measured on.
packages=(build-essential cmake libinsighttoolkit5-dev libfftw3-dev libgtest-dev python3-nibabel python3-pil strace
          dcmtk libgdcm-tools mricron-data)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
