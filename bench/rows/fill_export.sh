# A fill's export, when no save has stored its summary, builds the plan's structure and the fill's summary from both
# files on each request. That is linear in the datoms: at ten times as many, each may cost half as much again.
seed_admin
seed_strip plan plan.txt
seed_strip fill fill.txt
sql <<<"UPDATE strips SET parent_id = 'plan' WHERE id = 'fill'"
serve

datoms='def id(kind; n): (kind + ("0" * 26))[:26 - (n | tostring | length)] + (n | tostring);
        def datom(e; a; v): [e, a, (v | @base64), 1, id("T"; 0)] | @tsv;'
# write_files FIELDS: the plan's, twenty fields to a section, and the fill's, with every field answered.
write_files() {
  jq -rn --argjson fields "$1" "$datoms"'
    datom("form"; "Form"; "e:top"), datom("top"; "RootSection"; "e:root"), datom("root"; "SectionTitle"; "s:Root"),
    (range($fields / 20) | datom(id("S"; .); "SectionTitle"; "s:Section \(.)"),
                           datom(id("S"; .); "SectionParentSectionPointer"; "e:root")),
    (range($fields) | datom(id("L"; .); "SectionField"; "e:" + id("S"; ./20 | floor)),
                      datom(id("L"; .); "SectionItemOrder"; "s:\(. + 1000000)"),
                      datom(id("F"; .); "SectionFieldPointer"; "e:" + id("L"; .)),
                      datom(id("F"; .); "FieldLabel"; "s:Question \(.)"), datom(id("F"; .); "FieldInputType"; "s:text"))
  ' >plan.txt
  jq -rn --argjson fields "$1" "$datoms"'
    range($fields) | datom(id("A"; .); "FillFieldPlan"; "e:" + id("F"; .)), datom(id("A"; .); "FillValue"; "s:Answer \(.)")
  ' >fill.txt
}

# per_datom FIELDS: nanoseconds a datom of both files, of the median of five exports.
per_datom() {
  write_files "$1"
  api "/api/fills/fill/xml?workspaceId=$WORKSPACE_ID" | grep -c '<field ' | grep -qx "$1" || die "Answers are missing."
  for _ in 1 2 3 4 5; do
    api "/api/fills/fill/xml?workspaceId=$WORKSPACE_ID" --output /dev/null --write-out '%{time_total}\n'
  done | sort -n | awk -v datoms="$(cat plan.txt fill.txt | wc -l)" 'NR == 3 { print $1 * 1e9 / datoms }'
}
small=$(per_datom 2800)
report_ratio "Structure and summary of 200,000 datoms" ns/datom "$(per_datom 28000)" - "20,000:" "$small" "<= 1.5"
