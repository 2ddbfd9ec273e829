// Checks export documents against the contract's DataExport schema with a JSON Schema validator
// of its own (ajv, draft-07, formats included), independent of the shell's readers.
// Usage: node validate-export.mjs <contract.json> <document.json>...
// Exit status 0 when every document is valid; otherwise the validator's errors on standard error.
import { readFileSync } from 'node:fs';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';

const [contractPath, ...documents] = process.argv.slice(2);
const contract = JSON.parse(readFileSync(contractPath, 'utf8'));
const ajv = new Ajv({ allErrors: true, strict: false });
addFormats(ajv);
const validate = ajv.compile({ ...contract, $ref: '#/definitions/DataExport' });
let failed = false;
for (const path of documents) {
  if (!validate(JSON.parse(readFileSync(path, 'utf8')))) {
    failed = true;
    console.error(path, JSON.stringify(validate.errors, null, 2));
  }
}
process.exit(failed ? 1 : 0);
