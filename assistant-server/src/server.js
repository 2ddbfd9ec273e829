// The protocol server: every tool of the local registry, in its order, with its whole input
// schema (cross-field rules included), its output schema and its hints; the handlers' outputs
// and failures turned into tool results.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { LOCAL_MCP_TOOLS } from "@velmari/contract";
import { BridgeFailure } from "./bridge.js";
import { localHandlers } from "./tools.js";

// The result of a handler's output: its JSON text, then two items per attached preview.
export function toolResult(output) {
  const content = [{ type: "text", text: JSON.stringify(output) }];
  for (const image of output.toolImages ?? []) {
    content.push({ type: "text", text: `Preview of library image "${image.name}" (id ${image.id}):` });
    content.push({ type: "image", data: image.data, mimeType: "image/jpeg" });
  }
  return { content, structuredContent: output };
}

export function failureResult(error, log) {
  if (error instanceof BridgeFailure) {
    return { isError: true, content: [{ type: "text", text: `${error.code}: ${error.message}` }] };
  }
  log(error);
  return { isError: true, content: [{ type: "text", text: "internal: unexpected error" }] };
}

export function createLocalServer(deps) {
  const server = new McpServer({ name: "velmari-local", version: deps.version });
  const handlers = localHandlers(deps);
  for (const tool of Object.values(LOCAL_MCP_TOOLS)) {
    const handler = handlers[tool.name];
    server.registerTool(
      tool.name,
      {
        title: tool.title,
        description: tool.description,
        inputSchema: tool.input,
        outputSchema: tool.output,
        annotations: { title: tool.title, ...tool.hints },
      },
      async (input) => {
        try {
          return toolResult(await handler(input));
        } catch (error) {
          return failureResult(error, deps.log);
        }
      },
    );
  }
  return server;
}
