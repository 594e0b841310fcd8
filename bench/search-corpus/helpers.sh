set -euo pipefail
export PATH=/usr/sbin:/sbin:$PATH
part() {
  local img=$1 start=$2 n=$3; shift 3
  rm -f part.img; truncate -s $((n*512)) part.img
  "$@" part.img >/dev/null 2>&1
  dd if=part.img of="$img" bs=1M seek=$((start*512)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f part.img
}
zero() { dd if=/dev/zero of="$1" bs=512 seek="$2" count="$3" conv=notrunc status=none; }
printf 'k' > key
luks2() { cryptsetup luksFormat -q --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file key "$1"; }
