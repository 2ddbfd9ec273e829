// The assistant's texts for the online service's refusals of a relayed action: English, saying
// what to do next, chosen by the refusal's code and, where the code alone does not say what was
// refused, by the fields it carries (the media id, the platform's error code) and by the tool and
// input of the call that met it. The service's own message is written for the screens, in the
// user's language; it never reaches the assistant, and the screens keep showing their own texts.
//
// Invariant: every code of the contract's `ApiErrorCode` and `PlatformErrorCode` has a text here
// (its test checks both lists), so no refusal of the service reaches the assistant in the
// service's words.
//
// A call is {tool, input} of a relayed service tool, {} for the page's own actions.

// The post a call names, as the texts name it.
const postOf = (call) => (typeof call.input?.postId === 'string' ? `post ${call.input.postId}` : 'the post');
const SEE_POST = 'see its state in list_posts';

// The platform's refusal, by the platform error's code.
export const PLATFORM_TEXTS = {
  token_invalid: 'the platform no longer accepts the channel\'s access; ask the user to connect the channel again in velmari',
  permission_missing: 'the channel lacks a permission on the platform; ask the user to connect it again in velmari and grant every permission',
  rate_limited: 'the platform takes no more requests for now; try again later',
  content_rejected: 'the platform refused the content; change it within the platform\'s rules from list_channels',
  request_rejected: 'the platform refused the request; check the post against the platform\'s rules from list_channels',
  media_unavailable: 'the platform could not fetch the media; try again later',
  media_processing_failed: 'the platform could not process the media; use other media',
  media_processing_timeout: 'the platform took too long to process the media; try again later',
  not_found: 'the post or channel no longer exists on the platform',
  platform_unavailable: 'the platform cannot be reached right now; try again later',
  network: 'the platform cannot be reached right now; try again later',
  invalid_response: 'the platform answered in a form velmari cannot read; try again later',
  unsupported: 'the platform does not offer this for this channel',
  trial_reel_not_eligible: 'this Instagram account cannot post trial reels; post it without trialReel',
  configuration_invalid: 'velmari\'s server is not set up for this platform; ask the user to contact velmari\'s support',
  internal: 'the platform failed on this; try again later',
};

function notFoundText(details, call) {
  if (typeof details?.mediaId === 'string') {
    return `media ${details.mediaId} is not on velmari's server for this account; use mediaIds from list_posts`;
  }
  if (typeof call.input?.channelId === 'string' && (call.tool === 'get_channel_stats' || call.tool === 'list_posts')) {
    return `channel ${call.input.channelId} is not connected to this account; use ids from list_channels`;
  }
  if (typeof call.input?.postId === 'string') {
    return `no post ${call.input.postId} on this account; use ids from list_posts`;
  }
  return 'velmari\'s server has nothing under the ids given; use ids from list_posts and list_channels';
}

const STATE_TEXTS = {
  cancel_post: (call) => `${postOf(call)} cannot be cancelled: only posts awaiting approval or scheduled can be; ${SEE_POST}`,
  update_post: (call) => `${postOf(call)} can no longer be changed: only posts awaiting approval or scheduled can be; ${SEE_POST}`,
  remove_post: (call) => `${postOf(call)} cannot be removed: only published posts can be; ${SEE_POST}`,
  retry_post: (call) => `${postOf(call)} cannot be sent again: only failed posts can be; ${SEE_POST}`,
};

const APPROVAL_TEXTS = {
  update_post: (call) =>
    `the user approves posts only in velmari, so only posts awaiting approval can be changed here; ${postOf(call)} does not await approval; ask the user to change it under Posts in velmari`,
  cancel_post: (call) =>
    `the user approves posts only in velmari, so a scheduled post can only be cancelled there; ask the user to cancel ${postOf(call)} under Posts in velmari`,
};

const APPROVAL_IN_APP =
  'the user approves posts only in velmari; ask them to do this under Posts in velmari, or to allow approval on command in the settings';

// The texts by the service's code; each gets the refusal's fields and the call.
export const SERVICE_TEXTS = {
  unauthorized: () => 'velmari\'s sign-in has ended; ask the user to sign in to velmari again',
  not_found: notFoundText,
  invalid_request: () => 'velmari\'s server refused the request as malformed; check the input against the tool\'s description',
  content_invalid: () =>
    'the content does not meet the rules of every channel (platformRules of list_channels); each channel\'s issues follow',
  send_time_invalid: () => 'the time is in the past or does not exist in its time zone (clock change); pass another localTime',
  version_conflict: (_details, call) => `${postOf(call)} changed since you read it; call list_posts and use its current version`,
  state_conflict: (_details, call) =>
    STATE_TEXTS[call.tool]?.(call) ?? `a post of this draft is being sent, was sent or cannot be replaced; see list_posts`,
  approval_in_app: (_details, call) => APPROVAL_TEXTS[call.tool]?.(call) ?? APPROVAL_IN_APP,
  draft_already_scheduled: () => 'the draft has already been scheduled on one of its channels; see list_posts',
  reconnect_required: () =>
    'a channel of this post must be connected again (status reconnect_required in list_channels); ask the user to reconnect it in velmari',
  connection_in_use: () => 'the channel is connected to another velmari account; ask the user to check the channels in velmari',
  connection_mismatch: () => 'the channel connection does not match the channel; ask the user to connect it again in velmari',
  media_not_ready: (details) =>
    `${typeof details?.mediaId === 'string' ? `media ${details.mediaId}` : 'a medium'} has not finished uploading; try again in a moment`,
  media_quota_exceeded: () =>
    'the account\'s media storage on velmari\'s server is full or has too many open uploads; ask the user to remove media, or try again later',
  server_storage_full: () => 'velmari\'s server has no room for media right now; try again later',
  rate_limited: () => 'velmari\'s server takes no more requests for now; wait a minute and try again',
  stock_unavailable: () => 'the stock photo service is not available right now; try again later',
  canva_unavailable: () => 'Canva is not available right now; try again later',
  canva_not_connected: () => 'Canva is not connected; ask the user to connect it in velmari',
  calendar_unavailable: () => 'the calendar service is not available right now; try again later',
  platform_error: (details) => {
    const code = details?.platformError?.code;
    return `the platform refused this: ${PLATFORM_TEXTS[code] ?? PLATFORM_TEXTS.internal}`;
  },
  internal: () => 'velmari\'s server failed on this; try again later',
};

// The text of a refusal of the service with `code`, its error object `details` (or null) and the
// call that met it ({} when unknown).
export function serviceRefusalText(code, details, call = {}) {
  return (SERVICE_TEXTS[code] ?? SERVICE_TEXTS.internal)(details, call);
}
