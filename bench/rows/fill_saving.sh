# Saving two answers into fills of a 50-field plan, each client into its own, with data sync on. The reference is the
# database's share done plainly: pgbench running a save's steps one statement at a time, with the same summary.
# The fills have every field answered from the start, and their files grow with each save.
clients=32
seed_admin
serve

post() { api "$1" --header 'Content-Type: application/json' --data @- --output /dev/null; }
datoms='def id(kind; n): (kind + ("0" * 26))[:26 - (n | tostring | length)] + (n | tostring);
        def datom(e; a; v): {e: e, a: a, v: v, op: true, tx: id("T"; 0)};'

jq -n "$datoms"'{planId: "plan", searchSchema: null, datoms: [
  datom("form"; "Form"; "e:top"), datom("top"; "RootSection"; "e:root"), datom("root"; "SectionTitle"; "s:Root"),
  (range(5) | datom(id("S"; .); "SectionTitle"; "s:Section \(.)"),
              datom(id("S"; .); "SectionParentSectionPointer"; "e:root")),
  (range(50) | datom(id("L"; .); "SectionField"; "e:" + id("S"; . % 5)), datom(id("L"; .); "SectionItemOrder"; "s:\(.)"),
               datom(id("F"; .); "SectionFieldPointer"; "e:" + id("L"; .)),
               datom(id("F"; .); "FieldLabel"; "s:Question \(.)"), datom(id("F"; .); "FieldInputType"; "s:text"))
]}' | post /api/plans/save

summary='{"terms": ["Ada Lovelace", "London"], "highlights": "Ada Lovelace, London"}'
for fill in $(seq -f client-%g $clients) $(seq -f reference-%g 0 9); do
  jq -n --arg fill "$fill" --argjson summary "$summary" "$datoms"'{planId: "plan", fillId: $fill, summary: $summary, datoms: [
    range(50) | datom(id("A"; .); "FillFieldPlan"; "e:" + id("F"; .)), datom(id("A"; .); "FillValue"; "s:Answer \(.)")
  ]}' | post /api/fills/save
done

strip_with_source="SELECT r.id, r.kind, r.workspace_id, r.strip_source_id, r.name, r.parent_id, r.path, r.status,
  r.created_at, r.updated_at, r.created_by, r.search_strings, r.summary, r.lock, r.case_number, r.archived_at,
  rs.base_path, rs.storage_type FROM strips r JOIN strip_source rs ON r.strip_source_id = rs.id"
fill="'reference-' || :client_id"
# Two answers differ each time: an update that changes no indexed column would cost the database far less.
cat >save.sql <<SQL
\set n random(1, 1000000000)
SELECT email FROM account WHERE id = :account;
BEGIN;
SELECT set_config('app.current_workspace_id', :workspace, true);
SELECT status FROM strips WHERE id = $fill AND workspace_id = :workspace AND kind = 'fill';
$strip_with_source WHERE r.id = $fill AND r.workspace_id = :workspace AND r.kind = 'fill';
$strip_with_source WHERE r.id = 'plan' AND r.workspace_id = :workspace AND r.kind = 'plan';
SELECT updated_at FROM strips WHERE id = 'plan' AND workspace_id = :workspace AND kind = 'plan';
SELECT strip_source_id FROM strips WHERE id = 'plan' AND workspace_id = :workspace AND kind = 'plan' \gset
INSERT INTO strips (id, kind, parent_id, workspace_id, strip_source_id, path, created_by, summary, search_strings,
                    status, case_number)
VALUES ($fill, 'fill', 'plan', :workspace, :strip_source_id, :n, :account, replace(:summary, '@', :n)::jsonb,
        '{ada lovelace,london}', 'draft', :n)
ON CONFLICT (id) DO UPDATE SET summary = EXCLUDED.summary, search_strings = EXCLUDED.search_strings, updated_at = NOW();
UPDATE strips SET lock = :lock WHERE id = $fill AND lock IS NULL RETURNING id;
$strip_with_source WHERE r.id = $fill AND r.workspace_id = :workspace AND r.kind = 'fill';
UPDATE strips SET updated_at = NOW(), size_bytes = :n WHERE id = $fill AND workspace_id = :workspace;
UPDATE strips SET lock = NULL WHERE id = $fill;
SELECT summary->>'consent_text' FROM strips WHERE id = 'plan' AND kind = 'plan';
COMMIT;
SQL
stored=$(sql <<<"SELECT summary FROM strips WHERE id = 'reference-0'" | jq -c '.structured_xml.sections[0, 1].fields[0].value += " @"')
[[ $(jq '[.structured_xml.sections[].fields[]] | length' <<<"$stored") == 50 ]] || die "The summary lacks answers."
lock=$(jq -nc --arg id "$ACCOUNT_ID" '{holder_id: $id, holder_email: "\($id)@example.com", reason: "save_fill", locked_at: (now | todate)}')

cat >save.lua <<LUA
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("client", threads)
end

local saves = 0
local function answer(field)
  return string.format('{"e":"A%025d","a":"FillValue","v":"s:Answer %d","op":true,"tx":"T%025d"}', field % 50, saves, saves)
end

function request()
  saves = saves + 1
  local body = string.format('{"planId":"plan","fillId":"client-%d","datoms":[%s,%s],"summary":%s}',
    client, answer(2 * saves), answer(2 * saves + 1), '$summary')
  return wrk.format("POST", nil, nil, body)
end
LUA

# Both start from a table without dead rows.
settle() { sql <<<"VACUUM FULL ANALYZE strips; CHECKPOINT"; }
settle
reference=$(pgbench_rate 10 save.sql --define "workspace=$WORKSPACE_ID" --define "account=$ACCOUNT_ID" \
  --define "summary=$stored" --define "lock=$lock")
settle
load $clients "$SERVER_URL/api/fills/save" --threads $clients --script save.lua --header "$COOKIE" \
  --header 'Content-Type: application/json'
report_ratio "Saving 2 answers, 50 fields, 32 clients" /s "$RATE" "$P99" pgbench "$reference" ">= 0.8"
