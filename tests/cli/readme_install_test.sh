#!/bin/bash
# The README's install line, as .ci/readme-command gives it to CI, in a root
# shell without sudo and in a user's shell with sudo: apt-get update, then
# apt-get install -y of the packages, each through sudo exactly when sudo
# exists. apt-get and sudo are stand-ins that write down how they were
# called; nothing is installed.
# Usage: readme_install_test.sh SOURCE_DIR
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
line=$(bash "$source/.ci/readme-command" Install)

mkdir "$tmp/root" "$tmp/user"
cat > "$tmp/root/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >> "$tmp/calls"
STUB
cp "$tmp/root/apt-get" "$tmp/user/apt-get"
cat > "$tmp/user/sudo" <<STUB
#!/bin/sh
echo "sudo" >> "$tmp/calls"
exec "\$@"
STUB
chmod +x "$tmp/root/apt-get" "$tmp/user/apt-get" "$tmp/user/sudo"

for shell in root user; do
  rm -f "$tmp/calls"
  # The stand-ins before the system's tools (a real sudo there, as root,
  # would run the stand-in apt-get all the same).
  PATH="$tmp/$shell:/usr/bin:/bin" bash -c "$line"
  calls=$(grep -v '^sudo$' "$tmp/calls" | tr '\n' '|')
  case $calls in
    "apt-get update|apt-get install -y cmake g++ "*"python3-pil"*"|") ;;
    *) echo "$shell shell: apt-get was called as: $calls"; exit 1 ;;
  esac
  if [ "$shell" = user ] && [ "$(grep -c '^sudo$' "$tmp/calls")" != 2 ]; then
    echo "user shell: apt-get did not run through sudo twice"; cat "$tmp/calls"; exit 1
  fi
done
echo "the install line runs in a root shell and through sudo"
