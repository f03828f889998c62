#!/usr/bin/env bash
# The portable core (engine/, samples/, plugin/) includes no platform header and carries no
# platform branch: the difference lives in platform/win32 and platform/soft only.
set -u
root=$1
hits=$(grep -n -E '#\s*include\s*<(windows\.h|dsound\.h|mmsystem\.h|pthread\.h|dlfcn\.h|unistd\.h)>|#\s*if(def|ndef)?\s*.*(_WIN32|__linux__|__MINGW32__|_MSC_VER)' \
  "$root"/engine "$root"/samples "$root"/plugin -r --include='*.h' --include='*.cpp')
if [ -n "$hits" ]; then
  echo "platform code in the portable core:"
  echo "$hits"
  exit 1
fi
echo "portable core: no platform header, no platform branch"
