// The tool call benchmark's anchor: a bare protocol-library server over stdio with one tool,
// `list_drafts`, answering the result read from the file named by its argument, from memory.
import { readFileSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const answer = JSON.parse(readFileSync(process.argv[2], "utf8"));
const server = new Server({ name: "anchor", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: [{ name: "list_drafts", inputSchema: { type: "object" } }],
}));
server.setRequestHandler(CallToolRequestSchema, async () => answer);
await server.connect(new StdioServerTransport());
