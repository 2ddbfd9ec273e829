// Writes contract/contract.json from the package's schemas. Run after changing a schema that
// the document carries; the document test then checks that nothing else drifted.
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { contractDocumentText } from "../src/document.js";

const target = fileURLToPath(new URL("../../contract.json", import.meta.url));
writeFileSync(target, contractDocumentText());
console.log(`wrote ${target}`);
