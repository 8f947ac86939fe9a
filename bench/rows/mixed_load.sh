# Five minutes of reads, saves and reconnections: no request may fail, and memory and descriptors must stay level.
seconds=${SOAK_SECONDS:-300}
seed_admin
serve
jq -n '{planId: "plan", searchSchema: null, datoms: [
  ["form", "Form", "e:top"], ["top", "RootSection", "e:root"], ["root", "SectionTitle", "s:Root"],
  ["part", "SectionTitle", "s:Part"], ["part", "SectionParentSectionPointer", "e:root"], ["slot", "SectionField", "e:part"],
  ["name", "SectionFieldPointer", "e:slot"], ["name", "FieldLabel", "s:Name"], ["name", "FieldInputType", "s:text"]
  | {e: .[0], a: .[1], v: .[2], op: true, tx: "t"}]}' | api /api/plans/save --json @- --output /dev/null

edit='{"planId":"plan","fillId":"fill-%d","summary":{"terms":["Ada"]},"datoms":[{"e":"a","a":"FillFieldPlan","v":"e:name","op":true,"tx":"t"},{"e":"a","a":"FillValue","v":"s:Ada","op":true,"tx":"t"}]}'
for fill in {1..500}; do printf "$edit" "$fill" | api /api/fills/save --json @- --output /dev/null; done

cat >mixed.lua <<LUA
local reads = {
  "/api/tags", "/api/health/ready", "/metrics", "/", "/api/account/profile", "/api/form-plans", "/api/plans/plan/schema.xsd?workspaceId=$WORKSPACE_ID",
  "/api/fills/fill-%d", "/api/fills/fill-%d/xml?workspaceId=$WORKSPACE_ID", "/api/fill-notes/fill-%d", "/api/users?workspaceId=$WORKSPACE_ID",
  "/api/form-fills?workspaceId=$WORKSPACE_ID&offset=%d", "/api/fills/search?workspaceId=$WORKSPACE_ID&q=ada",
}

function request()
  local fill = math.random(500)
  wrk.headers["Connection"] = math.random(50) == 1 and "close" or nil
  if math.random(4) == 1 then return wrk.format("POST", "/api/fills/save", nil, string.format('$edit', fill)) end
  return wrk.format("GET", string.format(reads[math.random(#reads)], fill))
end
LUA

mixed() { BENCH_SECONDS=$1 load 64 "$SERVER_URL" --script mixed.lua --header "$COOKIE" --header 'Content-Type: application/json'; }
descriptors() { sleep 3 && find "/proc/$SERVER_PID/fd" -mindepth 1 | wc -l; }

mixed $((seconds / 5))
warm_descriptors=$(descriptors)
warm_memory=$(resident_mb)
mixed $((seconds - seconds / 5))
table_line "Mixed load for $seconds s, no failure" "$(amount "$RATE" /s)" "$P99" - - - met
report_ratio "  descriptors afterwards" "" "$(descriptors)" - "once warm" "$warm_descriptors" "<= 1.1"
report_ratio "  memory afterwards" MB "$(resident_mb)" - "once warm" "$warm_memory" "<= 1.25"
