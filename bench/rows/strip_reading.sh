# Decoding one strip, which takes one core. A purge of an entity that occurs nowhere does little else.
seed_admin
sql <<SQL
WITH source AS (
  INSERT INTO strip_source (workspace_id, name, base_path) VALUES ('$WORKSPACE_ID', 'default', '$PWD') RETURNING id)
INSERT INTO strips (id, kind, workspace_id, strip_source_id, path, created_by)
SELECT 'plan', 'plan', '$WORKSPACE_ID', id, 'strip.txt', '$ACCOUNT_ID' FROM source;
SQL
serve

values=$(for value in "s:An answer of ordinary length" e:01JFQ8Z3M5N7P9R2T4V6W8X0YB i:42 d:2026-01-15; do
  printf %s "$value" | base64
done | xargs)
for datoms in 50000 500000; do
  awk -v count=$datoms -v values="$values" 'BEGIN {
    kinds = split(values, value)
    for (i = 0; i < count; i++) printf "%026d\tFillValue\t%s\t1\t%026d\n", i / 2, value[i % kinds + 1], i / 20
  }' >strip.txt
  seconds=$(for _ in 1 2 3 4 5; do
    api /api/entities/nobody/purge --request DELETE --output /dev/null --write-out '%{time_total}\n'
  done | sort -n | sed -n 3p)
  report_figure "Reading a strip of $datoms datoms" /s "$(awk "BEGIN { print int($datoms / $seconds) }")" ">= 1000000"
done
