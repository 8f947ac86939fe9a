# Decoding one strip, which takes one core. A purge of an entity that occurs nowhere does little else.
seed_admin
seed_strip plan strip.txt
serve

for datoms in 50000 500000; do
  write_strip $datoms >strip.txt
  seconds=$(for _ in 1 2 3 4 5; do
    api /api/entities/nobody/purge --request DELETE --output /dev/null --write-out '%{time_total}\n'
  done | sort -n | sed -n 3p)
  report_figure "Reading a strip of $datoms datoms" /s "$(awk "BEGIN { print int($datoms / $seconds) }")" ">= 1000000"
done
