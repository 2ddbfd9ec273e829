// The image library: the pictures the user keeps for reuse, as the native shell stores them and
// as the assistant sees them.
//
// Invariant: library file names are lower-case UUID names of pictures only (jpg, png, gif),
// stricter than stored media names.
import { z } from "zod";
import { Id, ImageFacts, PositiveInt, Timestamp } from "./base.js";

export const LibraryImageFacts = ImageFacts;

export const LibraryFileName = z
  .string()
  .regex(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(jpg|png|gif)$/);

export const LibraryImageName = z.string().min(1).max(200);

export const LibraryImage = z.object({
  id: Id,
  fileName: LibraryFileName,
  thumbFileName: LibraryFileName,
  facts: LibraryImageFacts,
  name: LibraryImageName,
  addedAt: Timestamp,
  usedAt: Timestamp.nullable(),
});

export const LIBRARY_MAX_IMAGES = 500;

export const McpLibraryImage = z.object({
  id: Id,
  name: LibraryImageName,
  widthPx: PositiveInt,
  heightPx: PositiveInt,
  addedAt: Timestamp,
  usedAt: Timestamp.nullable(),
});

export function toMcpLibraryImage(image) {
  return {
    id: image.id,
    name: image.name,
    widthPx: image.facts.widthPx,
    heightPx: image.facts.heightPx,
    addedAt: image.addedAt,
    usedAt: image.usedAt,
  };
}
