serve
# Lets the background jobs make their first pass.
sleep 2
report_figure "Resident memory, idle" MB "$(resident_mb)" "<= 40"
