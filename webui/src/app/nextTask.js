// A promise that settles in the page's next task, after every promise step queued before it has
// run: a message to a channel of its own, which no timer clamping delays and no faked timer holds.
// Used where work queued in promise steps (a request being signed and sent) must leave before
// a long piece of work on the page's thread (a render, a check) begins.
export function nextTask() {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
