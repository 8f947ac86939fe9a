// An OpenID Connect provider whose login page admits whoever its query names: ?email=...
// It has one client for each signing algorithm, named after it.
//
//   node identity-provider.mjs PORT REDIRECT_URI CLIENT_SECRET
import { generateKeyPairSync } from 'node:crypto';
import { createServer } from 'node:http';
import Provider from 'oidc-provider';

const [port, redirectUri, clientSecret] = process.argv.slice(2);
const issuer = `http://127.0.0.1:${port}`;
const algorithms = ['RS256', 'RS384', 'RS512', 'PS256', 'PS384', 'PS512', 'ES256', 'ES384', 'ES512', 'EdDSA'];
const key = (type, options) => generateKeyPairSync(type, options).privateKey.export({ format: 'jwk' });

const provider = new Provider(issuer, {
  clients: algorithms.map((algorithm) => ({
    client_id: algorithm,
    client_secret: clientSecret,
    redirect_uris: [redirectUri],
    id_token_signed_response_alg: algorithm,
  })),
  jwks: {
    keys: [
      key('rsa', { modulusLength: 2048 }),
      ...['P-256', 'P-384', 'P-521'].map((namedCurve) => key('ec', { namedCurve })),
      key('ed25519'),
    ],
  },
  enabledJWA: { idTokenSigningAlgValues: algorithms },
  pkce: { required: () => true },
  claims: { email: ['email'], profile: ['name'] },
  conformIdTokenClaims: false,
  features: { devInteractions: { enabled: false } },
  findAccount: (_, email) => ({ accountId: email, claims: () => ({ sub: email, email, name: 'Ada Lovelace' }) }),
});

async function logIn(request, response) {
  const accountId = new URL(request.url, issuer).searchParams.get('email');
  const { params } = await provider.interactionDetails(request, response);
  const grant = new provider.Grant({ accountId, clientId: params.client_id });
  grant.addOIDCScope(params.scope);
  await provider.interactionFinished(request, response, {
    login: { accountId },
    consent: { grantId: await grant.save() },
  });
}

const serve = provider.callback();
createServer((request, response) => (request.url.startsWith('/interaction/') ? logIn : serve)(request, response))
  .listen(port, '127.0.0.1');
