// The service's error answer (the contract's ApiError) and the HTTP status of each code.
export const STATUS_OF = Object.freeze({
  unauthorized: 401,
  not_found: 404,
  invalid_request: 400,
  content_invalid: 422,
  send_time_invalid: 422,
  version_conflict: 409,
  state_conflict: 409,
  approval_in_app: 403,
  draft_already_scheduled: 409,
  reconnect_required: 409,
  connection_in_use: 409,
  connection_mismatch: 409,
  media_not_ready: 409,
  media_quota_exceeded: 429,
  server_storage_full: 507,
  rate_limited: 429,
  stock_unavailable: 503,
  canva_unavailable: 503,
  canva_not_connected: 409,
  calendar_unavailable: 503,
  platform_error: 502,
  internal: 500,
});

export class ApiFailure extends Error {
  // extra: the optional members issues, platformError, mediaId.
  constructor(code, message, extra = {}) {
    super(message);
    this.code = code;
    this.extra = extra;
  }

  get status() {
    return STATUS_OF[this.code] ?? 500;
  }

  body() {
    return { error: { code: this.code, message: this.message, ...this.extra } };
  }
}

export const fail = (code, message, extra) => {
  throw new ApiFailure(code, message, extra);
};

// A schema failure as one line per issue: "path: message".
export function describeIssues(error) {
  return error.issues
    .map((i) => `${i.path.length ? i.path.join(".") : "(body)"}: ${i.message}`)
    .join("; ");
}
