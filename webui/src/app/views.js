// The views of the window by the name `appState.view` holds. The root component shows the one
// named, and keeps the views listed in `KEPT_ALIVE` alive while another shows, so that their scroll
// survives; their own state (chip, filters, mode) starts again on each showing (`onViewShown`).
//
// "compose" is the composer (`ComposeView`), opened by `openComposer`; "library" is the image
// library (`LibraryView`). The screens reach the page's state and ports through `useSpine` (the root
// provides them).
//
// The first screens' views (the calendar a restored session opens on, the posts list) come with
// the page's start, beside the sign-in screen and the window itself; every other view and the
// detail dialog is a chunk of its own, fetched from the embedded files when first shown (showing
// nothing meanwhile), so that the start parses and runs only what it draws.
import { defineAsyncComponent } from 'vue';
import CalendarView from '../calendar/CalendarView.vue';
import PostsView from '../posts/PostsView.vue';

const later = (load) => defineAsyncComponent(load);

export const views = {
  calendar: CalendarView,
  posts: PostsView,
  library: later(() => import('../media/LibraryView.vue')),
  stats: later(() => import('../stats/StatsView.vue')),
  channels: later(() => import('../channels/ChannelsView.vue')),
  settings: later(() => import('../settings/SettingsView.vue')),
  compose: later(() => import('../composer/ComposeView.vue')),
};

export const KEPT_ALIVE = Object.freeze(['calendar', 'posts']);

// The component of a view; any name the table does not hold is the settings.
export const viewComponent = (view) => (Object.hasOwn(views, view) ? views[view] : views.settings);

// Parts of the window that arrive with their screens: the detail dialog of a post group
// (property `item`; event `close`).
export const windowParts = { detailDialog: later(() => import('../posts/DetailDialog.vue')) };
