// The palette families of the design tokens for script use (charts, canvas drawing), the same
// values as the --vl-<family>-<step> custom properties of tokens.css.
export const ink = Object.freeze({
  50: '#f8fafc', 100: '#f1f5f9', 200: '#e2e8f0', 300: '#cbd5e1', 400: '#94a3b8', 500: '#64748b',
  600: '#475569', 700: '#334155', 800: '#1e293b', 900: '#0f172a', 950: '#020617',
});
export const signal = Object.freeze({
  50: '#fff4ee', 100: '#ffe3d4', 200: '#fec7aa', 300: '#fda37a', 400: '#f97f4d', 500: '#f2652f',
  600: '#db5220', 700: '#b33f17', 800: '#8a3113', 900: '#6b2711',
});
export const carbon = Object.freeze({ logo: '#17181a' });
export const semantic = Object.freeze({
  danger: '#c43e36', success: '#157245', warning: '#b7791f', 'warning-strong': '#8f5706', info: '#3d63d2',
});
export const semanticOnDark = Object.freeze({
  danger: '#f1c9c5', success: '#ecf7f1', warning: '#efd3a0', info: '#eef2fc',
});
export const tint = Object.freeze({
  'danger-soft': '#fdf0ef', 'danger-line': '#f1c9c5', 'success-soft': '#ecf7f1', 'warning-soft': '#fdf6e7',
  'warning-line': '#efd3a0', 'info-soft': '#eef2fc', approval: '#d4930b',
});
export const platform = Object.freeze({ linkedin: '#0a66c2', facebook: '#1877f2', instagram: '#e4405f' });
export const white = '#fff';
