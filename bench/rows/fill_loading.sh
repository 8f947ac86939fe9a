# Opening a large fill, against the least that any reader of its file must do: decode the values.
seed_admin
write_strip 100000 >strip.txt
seed_strip fill strip.txt
serve

decode_ms() {
  local start=${EPOCHREALTIME/[.,]/}
  cut -f3 strip.txt | base64 -d >/dev/null
  awk "BEGIN { print (${EPOCHREALTIME/[.,]/} - $start) / 1000 }"
}
answer_ms() { api /api/fills/fill --output /dev/null --write-out '%{time_total}' | awk '{ print $1 * 1000 }'; }
median() { for _ in {1..11}; do "$@"; done | sort -n | sed -n 6p; }

[[ $(api /api/fills/fill | jq '.datoms | length') == 100000 ]] || die "The fill was not answered whole."
report_ratio "Loading a fill of 100,000 datoms" ms "$(median answer_ms)" - "cut | base64" "$(median decode_ms)" "<= 3"
