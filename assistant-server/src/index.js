// The entry of the bundled tool server (server/index.mjs in the extension bundle).
import { main } from "./main.js";

main();
