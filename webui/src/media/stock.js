// Stock photos and Canva designs as Files for the media import: `downloadStockPhoto` fetches a
// found photo from the stock service's image host, `importCanvaDesign` exports a design through
// the service and downloads its first file.
//
// Invariants: a stock photo is fetched only from the build's stock image origin, never through a
// redirect, within 30 s and at most STOCK_MAX_BYTES (a larger body fails before it is read whole);
// a Canva export is polled every 2 s for at most 5 minutes and its download is capped by kind the
// same way; only the delivered type the kind expects is accepted.
import { BRIDGE_FILE_MAX_BYTES, CANVA_EXPORT_MIME_TYPES, STOCK_MAX_BYTES, canvaExportTypeMatches, isStockImageUrl } from '@velmari/contract';
import { ApiClientError, readCapped } from '../api/client.js';

export const STOCK_TIMEOUT_MS = 30000;
// The stock service's own web site, which the dialog's footer names.
export const STOCK_SITE_URL = 'https://www.pexels.com';

export class StockImageError extends Error {
  constructor(code) {
    super(`stock image: ${code}`);
    this.name = 'StockImageError';
    this.code = code;
  }
}

const mimeOf = (contentType) => String(contentType ?? '').split(';')[0].trim().toLowerCase();

// A File "pexels-<id>.jpg|png" of the photo's full picture, or a thrown StockImageError.
export async function downloadStockPhoto(photo, fetchFn = globalThis.fetch.bind(globalThis), { timeoutMs = STOCK_TIMEOUT_MS } = {}) {
  let url;
  try {
    url = new URL(photo.fullUrl);
  } catch {
    throw new StockImageError('host');
  }
  if (!isStockImageUrl(url.href) || url.username || url.password) throw new StockImageError('host');

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`Keine Antwort nach ${timeoutMs} ms`)), timeoutMs);
  try {
    let res;
    try {
      res = await fetchFn(url.href, { redirect: 'error', signal: controller.signal, credentials: 'omit' });
    } catch {
      throw new StockImageError('download');
    }
    if (res.type === 'opaqueredirect' || res.status < 200 || res.status > 299) throw new StockImageError('download');
    const declared = Number(res.headers.get('content-length'));
    if (Number.isFinite(declared) && declared > STOCK_MAX_BYTES) {
      await res.body?.cancel().catch(() => {});
      throw new StockImageError('too_large');
    }
    const type = mimeOf(res.headers.get('content-type'));
    if (type !== 'image/jpeg' && type !== 'image/png') {
      await res.body?.cancel().catch(() => {});
      throw new StockImageError('not_image');
    }
    let bytes;
    try {
      bytes = await readCapped(res, STOCK_MAX_BYTES);
    } catch {
      throw new StockImageError('download');
    }
    if (bytes === null) throw new StockImageError('too_large');
    return new File([bytes], `pexels-${photo.id}.${type === 'image/png' ? 'png' : 'jpg'}`, { type });
  } finally {
    clearTimeout(timer);
  }
}

export const CANVA_INTERVAL_MS = 2000;
export const CANVA_MAX_WAIT_MS = 300000;
export const CANVA_EXTENSIONS = Object.freeze({ image: 'png', video: 'mp4', document: 'pdf' });
// The largest export the import takes of each kind.
export const CANVA_DOWNLOAD_MAX_BYTES = Object.freeze({ image: 52428800, video: BRIDGE_FILE_MAX_BYTES, document: BRIDGE_FILE_MAX_BYTES });

export class CanvaImportError extends Error {
  constructor(code) {
    super(`canva import: ${code}`);
    this.name = 'CanvaImportError';
    this.code = code;
  }
}

const abortError = (signal) => signal?.reason ?? new DOMException('Abgebrochen', 'AbortError');
const defaultSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A File "canva-<id>.<ext>" of the design's first exported file.
export async function importCanvaDesign(api, designId, kind, { sleep = defaultSleep, intervalMs = CANVA_INTERVAL_MS, maxWaitMs = CANVA_MAX_WAIT_MS, signal } = {}) {
  const jobId = await api.startCanvaExport(designId, kind);
  const waits = Math.ceil(maxWaitMs / intervalMs);
  for (let attempt = 0; attempt <= waits; attempt += 1) {
    if (signal?.aborted) throw abortError(signal);
    const state = await api.canvaExportState(jobId);
    if (state.status === 'failed') throw new CanvaImportError(state.error);
    if (state.status === 'success') {
      let blob;
      try {
        blob = await api.canvaExportFile(jobId, 0, signal, CANVA_DOWNLOAD_MAX_BYTES[kind]);
      } catch (error) {
        if (error instanceof ApiClientError && error.code === 'too_large') throw new CanvaImportError('too_large');
        throw error;
      }
      if (signal?.aborted) throw abortError(signal);
      if (!canvaExportTypeMatches(kind, blob.type)) throw new CanvaImportError('wrong_type');
      return new File([blob], `canva-${designId}.${CANVA_EXTENSIONS[kind]}`, { type: CANVA_EXPORT_MIME_TYPES[kind] });
    }
    if (attempt < waits) await sleep(intervalMs);
  }
  throw new CanvaImportError('timeout');
}
