// An MCP server behind an OAuth authorization server, both built from the
// protocol's own SDK on one free port of 127.0.0.1: /mcp takes only bearer
// tokens that this server issued and points a client without one at its
// protected-resource metadata; the authorization server beside it (metadata,
// dynamic client registration, /authorize, /token) is the SDK's in-memory
// demo provider, which approves every sign-in at once and redirects to the
// registered redirect URI with a code and the state. The port is the first
// line of standard output once the server listens. Each request's method
// and path (not its query) goes to standard error, and so does each access
// token issued ("token {value}").
const express = require("express");
const { mcpAuthRouter, getOAuthProtectedResourceMetadataUrl } = require("@modelcontextprotocol/sdk/server/auth/router.js");
const { requireBearerAuth } = require("@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js");
const { DemoInMemoryAuthProvider } = require("@modelcontextprotocol/sdk/examples/server/demoInMemoryOAuthProvider.js");
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { StreamableHTTPServerTransport } = require("@modelcontextprotocol/sdk/server/streamableHttp.js");

const app = express();
const listener = app.listen(0, "127.0.0.1", () => {
  const port = listener.address().port;
  const base = new URL(`http://127.0.0.1:${port}`);
  const mcpUrl = new URL("/mcp", base);
  const provider = new DemoInMemoryAuthProvider();
  // Each access token issued, so a test can look for it where it must not be.
  const exchange = provider.exchangeAuthorizationCode.bind(provider);
  provider.exchangeAuthorizationCode = async (...args) => {
    const tokens = await exchange(...args);
    console.error(`token ${tokens.access_token}`);
    return tokens;
  };
  app.use((request, _response, next) => {
    console.error(`${request.method} ${request.path}`);
    next();
  });
  app.use(mcpAuthRouter({ provider, issuerUrl: base, resourceServerUrl: mcpUrl, scopesSupported: ["mcp:tools"] }));
  const bearer = requireBearerAuth({ verifier: provider, resourceMetadataUrl: getOAuthProtectedResourceMetadataUrl(mcpUrl) });
  // A new server and transport per request: no session to keep.
  app.post("/mcp", bearer, express.json(), async (request, response) => {
    const server = new McpServer({ name: "zelto-oauth-fixture", version: "1.0.0" });
    server.tool("whoami", "Names the signed-in client", async (extra) => ({
      content: [{ type: "text", text: `client ${extra.authInfo?.clientId ?? "none"}` }],
    }));
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    response.on("close", () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(request, response, request.body);
  });
  app.get("/mcp", bearer, (_request, response) => response.status(405).end());
  app.delete("/mcp", bearer, (_request, response) => response.status(405).end());
  process.stdout.write(`${port}\n`);
});
