// Stock photos found through the service's search (the photos come from Pexels).
//
// Invariant: photo addresses the web user interface downloads lie on the stock service's image
// origin of the build variant and nowhere else: HTTPS on the image host in the release, the
// stand-in's loopback origin in the local variant.
import { z } from "zod";
import { PositiveInt, filledText } from "./base.js";
import { Locale } from "./api.js";
import { STOCK_IMAGE_ORIGIN, isOnOrigin } from "./settings.js";

// The image host with its port, if it has one ("images.pexels.com" in the release).
export const STOCK_IMAGE_HOST = new URL(STOCK_IMAGE_ORIGIN).host;

// True when `text` is an image address of the stock service that may be downloaded.
export function isStockImageUrl(text) {
  return isOnOrigin(text, STOCK_IMAGE_ORIGIN);
}

export const StockImageUrl = z.url().refine(isStockImageUrl);
const HttpsPageUrl = z.url({ protocol: /^https$/ });

export const StockOrientation = z.enum(["landscape", "portrait", "square"]);

export const StockSearchQuery = z.object({
  query: filledText(100, 2),
  page: z.coerce.number().int().min(1).max(50).default(1),
  orientation: StockOrientation.optional(),
  locale: Locale.default("de"),
});

export const StockPhoto = z.object({
  id: z.string().regex(/^\d{1,20}$/),
  thumbUrl: StockImageUrl,
  fullUrl: StockImageUrl,
  width: PositiveInt,
  height: PositiveInt,
  photographer: z.string().max(200),
  photographerUrl: HttpsPageUrl,
  pageUrl: HttpsPageUrl,
  alt: z.string().max(300),
  avgColor: z.string().regex(/^#[0-9a-fA-F]{6}$/).nullable(),
});

export const StockSearchResponse = z.object({ photos: z.array(StockPhoto).max(80), hasMore: z.boolean() });

export const STOCK_MAX_BYTES = 10485760;
