// The views of the window by the name `appState.view` holds. The root component shows the one
// named, and keeps the views listed in `KEPT_ALIVE` alive while another shows, so that their scroll
// survives; their own state (chip, filters, mode) starts again on each showing (`onViewShown`).
//
// "compose" is the composer (`ComposeView`), opened by `openComposer`; "library" is the image
// library (`LibraryView`). The screens reach the page's state and ports through `useSpine` (the root
// provides them).
import ChannelsView from '../channels/ChannelsView.vue';
import ComposeView from '../composer/ComposeView.vue';
import LibraryView from '../media/LibraryView.vue';
import SettingsView from '../settings/SettingsView.vue';
import CalendarView from '../calendar/CalendarView.vue';
import PostsView from '../posts/PostsView.vue';
import DetailDialog from '../posts/DetailDialog.vue';
import StatsView from '../stats/StatsView.vue';

export const views = {
  calendar: CalendarView,
  posts: PostsView,
  library: LibraryView,
  stats: StatsView,
  channels: ChannelsView,
  settings: SettingsView,
  compose: ComposeView,
};

export const KEPT_ALIVE = Object.freeze(['calendar', 'posts']);

// The component of a view; any name the table does not hold is the settings.
export const viewComponent = (view) => (Object.hasOwn(views, view) ? views[view] : views.settings);

// Parts of the window that arrive with their screens: the detail dialog of a post group
// (property `item`; event `close`).
export const windowParts = { detailDialog: DetailDialog };
