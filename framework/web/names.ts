// The names this page half of the framework works under, given by the
// window in a script it adds before the page's own (window.__webNames): the
// script message handler the bridge posts to, the global the window awaits
// before it closes, the prefix of native events and the link handler's mark.
// They come from the application's context, so nothing here spells an
// application's name. Without them there is no native side to talk to.
export interface WebNames {
  messageHandler: string;
  beforeClose: string;
  eventPrefix: string;
  linkHandler: string;
}

declare global {
  interface Window {
    __webNames?: WebNames;
  }
}

export function webNames(): WebNames | undefined {
  return window.__webNames;
}
