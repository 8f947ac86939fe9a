# The cost of the transport and of every layer, against nginx answering the same body.
port=$(free_port)
cat >nginx.conf <<CONF
daemon off;
worker_processes auto;
pid nginx.pid;
events {}
http {
  access_log off;
  client_body_temp_path .; proxy_temp_path .; fastcgi_temp_path .; uwsgi_temp_path .; scgi_temp_path .;
  keepalive_requests 1000000000;
  server {
    listen 127.0.0.1:$port reuseport;
    default_type application/json;
    location / { return 200 '{"status":"ok"}'; }
  }
}
CONF
/usr/sbin/nginx -p "$PWD" -c nginx.conf -e stderr &
at_exit kill $!
wait_for_port "$port" $!
load 64 "http://127.0.0.1:$port/api/health/live"
nginx_rate=$RATE

serve
load 64 "$SERVER_URL/api/health/live"
report_ratio "GET /api/health/live, 64 connections" /s "$RATE" "$P99" nginx "$nginx_rate" ">= 0.8"
