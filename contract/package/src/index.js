// The contract package: one vocabulary of schemas, constants and rules that the web user
// interface and the assistant tool server both carry. Plain ESM, no runtime APIs beyond the
// platform's URL and Intl, so that both bundlers take it as it is.
export * from "./settings.js";
export * from "./base.js";
export * from "./capabilities.js";
export * from "./schedule.js";
export * from "./results.js";
export * from "./api.js";
export * from "./mcp.js";
export * from "./library.js";
export * from "./logo.js";
export * from "./backup.js";
export * from "./data-export.js";
export * from "./calendar.js";
export * from "./app-update.js";
export * from "./stock.js";
export * from "./canva.js";
export * from "./media-target.js";
export * from "./local-bridge.js";
export * from "./endpoints.js";
