// The data export document: the service's share that the web user interface gathers and checks
// (DataExportServer), and the whole document the native shell writes into the archive.
import { z } from "zod";
import { Id, Timestamp } from "./base.js";
import { AccountLicense, AccountSettings, ChannelSummary, ScheduledPost } from "./api.js";
import { AccountStatsItem, PostStatsItem } from "./backup.js";
import { LogoSettings } from "./logo.js";
import { DraftRecord } from "./schedule.js";

export { AccountLicense };

export const DataExportServerMedia = z.object({
  mediaId: Id,
  file: z.string().regex(/^server\/[0-9a-f-]{36}\.[a-z0-9]{2,4}$/),
});

export const dataExportServerShape = {
  account: z.object({
    email: z.email(),
    settings: AccountSettings,
    license: AccountLicense,
    trialEndsAt: Timestamp.nullable(),
  }),
  channels: z.array(ChannelSummary),
  posts: z.array(ScheduledPost),
  serverMedia: z.array(DataExportServerMedia),
};
export const DataExportServer = z.object(dataExportServerShape);

export const DataExport = z.object({
  ...dataExportServerShape,
  format: z.literal(1),
  exportedAt: Timestamp,
  drafts: z.array(DraftRecord),
  accountStats: z.array(AccountStatsItem),
  postStats: z.array(PostStatsItem),
  logo: LogoSettings.nullable(),
});
