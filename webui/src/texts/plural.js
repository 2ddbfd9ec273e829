// Singular for exactly one, plural for every other count (0 included).
export const plural = (count, one, many) => (count === 1 ? one : many);
