-- The workspace and the admin that --seed-api-key expects. Takes DEMO_EMAIL and DEMO_PASSWORD from the environment.
\set workspace 20e7bb03-1821-429c-b7bb-ae8f18078f8a
\set owner a1a1a1a1-1111-1111-1111-111111111111
\getenv email DEMO_EMAIL
\getenv password DEMO_PASSWORD

SELECT NOT EXISTS (SELECT FROM workspace WHERE id = :'workspace') AS missing \gset
\if :missing
BEGIN;
INSERT INTO workspace (id, name) VALUES (:'workspace', 'Marvost');
INSERT INTO account (id, name, email) VALUES (:'owner', 'Demo Owner', :'email');
INSERT INTO membership (account_id, workspace_id, role, joined_at) VALUES (:'owner', :'workspace', 'admin', NOW());
INSERT INTO login_method (account_id, method, email, hashed_password)
VALUES (:'owner', 'email', :'email', crypt(:'password', gen_salt('bf', 12)));
INSERT INTO policy_rule (ptype, v0, v1) VALUES ('g', :'owner' || ':' || :'workspace', 'admin');
COMMIT;
\endif
