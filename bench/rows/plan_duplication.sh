# Duplicating a plan reads its file, gives each entity a new id and writes the copy, which is linear in the datoms. At
# ten times the datoms, each may cost at most half as much again: a cost that grew with the square would cost ten.
seed_admin
seed_strip plan strip.txt
serve

# per_datom DATOMS: nanoseconds a datom, of the median of five copies.
per_datom() {
  write_strip "$1" >strip.txt
  for _ in 1 2 3 4 5; do
    api /api/form-plans/plan/duplicate --request POST --output /dev/null --write-out '%{time_total}\n'
  done | sort -n | awk -v datoms="$1" 'NR == 3 { print $1 * 1e9 / datoms }'
}
small=$(per_datom 20000)
report_ratio "Duplicating a plan of 200,000 datoms" ns/datom "$(per_datom 200000)" - "20,000:" "$small" "<= 1.5"
