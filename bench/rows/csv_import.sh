# A long CSV file costs one insert, not one for each row. cmin numbers the statements of a transaction.
seed_admin
serve
list=$(sql <<<"INSERT INTO lists (workspace_id, name, created_by) VALUES ('$WORKSPACE_ID', 'Bench', '$ACCOUNT_ID') RETURNING id")
awk 'BEGIN { print "value,label"; for (row = 0; row < 50000; row++) print row ",Label " row }' >entries.csv

seconds=$(api "/api/lists/$list/import-csv" --form file=@entries.csv --output answer.json --write-out '%{time_total}')
[[ $(<answer.json) == '{"importedCount":50000}' ]] || die "$(<answer.json)"
inserts=$(sql <<<"SELECT count(DISTINCT cmin::text) FROM list_entries WHERE list_id = '$list'")
report_figure "CSV import of 50,000 rows, in $(amount "$seconds" s)" insert "$inserts" "== 1"
