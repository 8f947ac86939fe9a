DROP TABLE IF EXISTS share_tokens;
