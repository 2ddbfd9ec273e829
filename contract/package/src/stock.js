// Stock photos found through the service's search (the photos come from Pexels).
//
// Invariant: photo addresses the web user interface downloads are https on the stock service's
// image host and nowhere else.
import { z } from "zod";
import { PositiveInt, filledText } from "./base.js";
import { Locale } from "./api.js";

export const STOCK_IMAGE_HOST = "images.pexels.com";

function onStockHost(text) {
  try {
    const url = new URL(text);
    return url.protocol === "https:" && url.hostname === STOCK_IMAGE_HOST;
  } catch {
    return false;
  }
}

export const StockImageUrl = z.url({ protocol: /^https$/ }).refine(onStockHost);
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
