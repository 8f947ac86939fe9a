DROP TABLE IF EXISTS sync_mappings;
