// Application updates: the native update check's answer and download progress, the error codes
// of the update commands, and where releases are published.
import { z } from "zod";
import { NonNegativeInt, PositiveInt, Timestamp } from "./base.js";
import { RELEASE_STORAGE_ORIGIN } from "./settings.js";

export const AppVersion = z.string().regex(/^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/);
export const AppUpdatedBy = z.enum(["app", "apple", "microsoft", "google", "none"]);

export const AppUpdateCheck = z.object({
  updatedBy: AppUpdatedBy,
  currentVersion: AppVersion,
  available: z.object({ version: AppVersion, publishedAt: Timestamp.nullable() }).nullable(),
});

export const AppUpdateProgress = z.object({ downloaded: NonNegativeInt, total: PositiveInt.nullable() });

export const AppUpdateErrorCode = z.enum([
  "network",
  "signature",
  "permission",
  "install",
  "not_found",
  "unsupported",
  "invalid",
]);

export const APP_UPDATE_CHECK_INTERVAL_MS = 21600000;

// The release storage's origin is a build setting (settings.js); only the paths below it are fixed.
export const DESKTOP_RELEASES_URL = `${RELEASE_STORAGE_ORIGIN}/storage/v1/object/public/desktop-releases/`;
export const DESKTOP_RELEASE_FOLDERS_URL = `${DESKTOP_RELEASES_URL}releases/`;

export const DesktopDownload = z.object({ version: AppVersion, url: z.url() });

export const UPDATE_PROGRESS_EVENT = "update-progress";
