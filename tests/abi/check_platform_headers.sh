#!/usr/bin/env bash
# Only solvane/platform/ includes OS headers. tessel/ and chronel/ stand alone and keep their
# few OS calls in one file each, named os_*.cc.
set -euo pipefail
root=$1
headers='sys/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/inet\.h|net/if\.h|ifaddrs\.h|dlfcn\.h|iconv\.h|fcntl\.h|unistd\.h|poll\.h|pthread\.h|netdb\.h|signal\.h|dirent\.h|windows\.h|winsock2\.h'
bad=$(grep -rnE "^\s*#\s*include\s*<($headers)>" "$root/solvane" "$root/tessel" "$root/chronel" \
        --include='*.h' --include='*.cc' --include='*.c' 2>/dev/null |
      grep -vE "^$root/solvane/platform/|^$root/(tessel|chronel)/([^/]+/)*os_[a-z_]+\.(cc|h):" || true)
if [ -n "$bad" ]; then
  echo "OS headers outside the platform layer:"
  echo "$bad"
  exit 1
fi
echo "platform layer holds every OS header"
