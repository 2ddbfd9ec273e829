// The logo overlay: the settings the native shell keeps, and the web user interface's rules for
// placing the logo on a medium and choosing the light or dark logo.
//
// Invariants: boxes are whole pixels, at least 1×1, never taller than the medium and never
// outside its left or top edge; a brightness of exactly 128 counts as dark (light logo).
import { z } from "zod";

export const LOGO_CORNERS = ["top_left", "top_right", "bottom_left", "bottom_right"];
export const LOGO_SIZES = ["small", "medium", "large"];
export const LogoCorner = z.enum(LOGO_CORNERS);
export const LogoSize = z.enum(LOGO_SIZES);
export const LogoMimeType = z.enum(["image/png", "image/jpeg"]);
export const LogoVariant = z.enum(["light", "dark"]);

export const LogoFile = z.object({ fileName: z.string().min(1).max(255), mimeType: LogoMimeType });

export const logoSettingsShape = {
  light: LogoFile.optional(),
  dark: LogoFile.optional(),
  corner: LogoCorner,
  size: LogoSize,
  defaultOn: z.boolean(),
};

export const LogoSettings = z
  .object(logoSettingsShape)
  .refine((settings) => settings.light !== undefined || settings.dark !== undefined, {
    message: "kein Logo hinterlegt",
  });

export const BrandableMimeType = z.enum(["image/jpeg", "image/png"]);

export const LOGO_WIDTH_SHARE = Object.freeze({ small: 0.1, medium: 0.15, large: 0.22 });
export const LOGO_MARGIN_SHARE = 0.04;

// Math.round rounds halves upward, which is the rule here.
export function logoBox(medium, logo, corner, size) {
  const width = Math.max(1, Math.round(medium.width * LOGO_WIDTH_SHARE[size]));
  const height = Math.max(1, Math.min(medium.height, Math.round((width * logo.height) / logo.width)));
  const marginX = Math.round(medium.width * LOGO_MARGIN_SHARE);
  const marginY = Math.round(medium.height * LOGO_MARGIN_SHARE);
  const left = corner.endsWith("left") ? marginX : Math.max(0, medium.width - width - marginX);
  const top = corner.startsWith("top") ? marginY : Math.max(0, medium.height - height - marginY);
  return { left, top, width, height };
}

export function logoSampleBox(medium, corner, size) {
  return logoBox(medium, { width: 1, height: 1 }, corner, size);
}

export function logoApplies(draft, settings) {
  if (settings == null) return false;
  return typeof draft.logo === "boolean" ? draft.logo : settings.defaultOn;
}

// Mean of 0.299 R + 0.587 G + 0.114 B over the whole RGBA pixels of the area.
export function meanLuma(rgba) {
  const pixels = Math.floor(rgba.length / 4);
  if (pixels === 0) return 0;
  let sum = 0;
  for (let i = 0; i < pixels * 4; i += 4) sum += 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
  return sum / pixels;
}

export function logoVariantFor(luma, settings) {
  if (settings.dark == null) return "light";
  if (settings.light == null) return "dark";
  return luma > 128 ? "dark" : "light";
}

// Names the web user interface's modules use for the same rules.
export { logoBox as logoPlacement, logoApplies as logoWanted };
