#!/usr/bin/env bash
# The package's nginx examples are configuration nginx takes (nginx -t), with their certificate
# paths pointed at the test certificate: the HTTP site inside an http block, the stream block
# beside it, as the examples' own comments say to include them.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/tests/common/certs/localhost.pem" "$src/tests/common/certs/localhost.key" "$work/"
certs() {
  sed -e "s|/etc/letsencrypt/live/kayit.example.net/fullchain.pem|$work/localhost.pem|" \
      -e "s|/etc/letsencrypt/live/kayit.example.net/privkey.pem|$work/localhost.key|" "$1"
}
certs "$src/packaging/server/nginx-site.conf" > "$work/site.conf"
certs "$src/packaging/server/nginx-stream.conf" > "$work/stream.conf"
grep -q "$work/localhost.pem" "$work/stream.conf"
grep -q "$work/localhost.pem" "$work/site.conf"
cat > "$work/nginx.conf" <<EOF
load_module /usr/lib/nginx/modules/ngx_stream_module.so;
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    include $work/site.conf;
}
include $work/stream.conf;
EOF
/usr/sbin/nginx -t -p "$work" -c "$work/nginx.conf" -e "$work/error.log"
