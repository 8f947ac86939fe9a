ALTER TABLE workspace_settings ADD COLUMN default_language VARCHAR(10);
