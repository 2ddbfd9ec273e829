// Module resolution hook: resolves every import with the "velmari-local" export condition, so the
// contract package carries the local build variant's settings (config/local.json).
export async function resolve(specifier, context, nextResolve) {
  const conditions = context.conditions.includes("velmari-local") ? context.conditions : [...context.conditions, "velmari-local"];
  return nextResolve(specifier, { ...context, conditions });
}
