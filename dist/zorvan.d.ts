// The command bridge of the Zorvan Exchange desktop shell, as the exchange's
// pages see it. Every frame of every page in a shell window has
// `window.zorvan.invoke`; whether a call is admitted depends on the window
// and on the calling frame's own origin, which the shell learns from the
// browser engine, never from the page.

export {};

/** One entry of the `list_popouts` answer; members as stored, null when missing. */
export interface ZorvanPopoutSummary {
  key: string;
  onTop: boolean | null;
  open: boolean;
  path: string | null;
  title: string | null;
}

/** The shell's commands: their named arguments and their success values. */
export interface ZorvanCommands {
  open_popout: {
    args: { key: string; path: string; title: string; w?: number | null; h?: number | null; onTop?: boolean | null };
    result: null;
  };
  close_popout: { args: { key: string }; result: null };
  list_popouts: { args: {}; result: ZorvanPopoutSummary[] };
  restore_popouts: { args: {}; result: number };
  set_popout_on_top: { args: { key: string; onTop: boolean }; result: boolean };
  get_app_icon: { args: {}; result: "light" | "dark" };
  set_app_icon: { args: { variant: "light" | "dark" }; result: "light" | "dark" };
}

/** Raw bytes, sent as they are instead of named arguments. */
export type ZorvanBytes = ArrayBuffer | ArrayBufferView;

export interface ZorvanBridge {
  /**
   * Calls a shell command. The promise resolves with the command's success
   * value, or rejects with its error text (a string), for example
   * "Command x not allowed by ACL". Each call is answered exactly once.
   *
   * `args` is sent as JSON; an ArrayBuffer or a typed array is sent as a raw
   * byte payload instead; leaving it out sends `{}`. A value that JSON cannot
   * carry (a cycle, a BigInt) rejects the call without sending it.
   */
  invoke<K extends keyof ZorvanCommands>(
    command: K,
    ...args: {} extends ZorvanCommands[K]["args"]
      ? [args?: ZorvanCommands[K]["args"] | ZorvanBytes]
      : [args: ZorvanCommands[K]["args"] | ZorvanBytes]
  ): Promise<ZorvanCommands[K]["result"]>;
  /** Any other name: the shell refuses names it does not know. */
  invoke<T = unknown, C extends string = string>(
    command: C extends keyof ZorvanCommands ? never : C,
    args?: unknown
  ): Promise<T>;
}

declare global {
  interface Window {
    /** Present only inside the Zorvan Exchange desktop shell. */
    readonly zorvan?: ZorvanBridge;
  }
}
