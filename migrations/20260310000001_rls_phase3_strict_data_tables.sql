-- A transaction that names no workspace now sees no rows of these tables.

DROP POLICY IF EXISTS strips_workspace_isolation ON strips;
CREATE POLICY strips_workspace_isolation ON strips FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS strip_source_workspace_isolation ON strip_source;
CREATE POLICY strip_source_workspace_isolation ON strip_source FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS lists_workspace_isolation ON lists;
CREATE POLICY lists_workspace_isolation ON lists FOR ALL
    USING (workspace_id::text = current_setting('app.current_workspace_id', true));

DROP POLICY IF EXISTS list_entries_workspace_isolation ON list_entries;
CREATE POLICY list_entries_workspace_isolation ON list_entries FOR ALL
    USING (list_id IN (
        SELECT id FROM lists WHERE workspace_id::text = current_setting('app.current_workspace_id', true)));
