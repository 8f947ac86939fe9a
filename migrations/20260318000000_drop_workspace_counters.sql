DROP TABLE IF EXISTS workspace_counters;
