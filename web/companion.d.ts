// Types of companion.js, a module for pages that read files through a running Quenlark Companion.

/** The companion's address: http://127.0.0.1:47821. */
export declare const COMPANION_BASE: string;

export type CompanionErrorKind = "not-running" | "refused" | "blocked" | "bad-reply" | "failed";

export interface CompanionFile {
  /** The number that fileURL, readText, readBytes, readRange and follow take. */
  index: number;
  /** The file's base name. */
  name: string;
  /** Its size in bytes when it was catalogued. */
  size: number;
  /** Its content type, e.g. "application/pdf". */
  type: string;
}

export declare class CompanionError extends Error {
  constructor(kind: CompanionErrorKind, message: string, details?: { status?: number; cause?: unknown });
  readonly name: "CompanionError";
  readonly kind: CompanionErrorKind;
  /** The HTTP status, when the companion's answer was readable. */
  readonly status: number | undefined;
}

export declare function connect(options?: { timeoutMs?: number }): Promise<{ version: string; files: CompanionFile[] }>;
export declare function fileURL(index: number): string;
export declare function readText(index: number): Promise<string>;
export declare function readBytes(index: number): Promise<Uint8Array>;
/** Bytes first..last, both included; one range, so no preflight. */
export declare function readRange(index: number, first: number, last: number): Promise<Uint8Array>;

export interface FollowHandlers {
  /** The whole file; again after each reconnection, with reconnected true. */
  onSnapshot?: (text: string, info: { reconnected: boolean }) => void;
  /** What was added since the last event. */
  onAppend?: (text: string) => void;
  /** Each drop of the stream; retrying false when following has ended. */
  onError?: (error: CompanionError, info: { retrying: boolean; delayMs: number }) => void;
}
export declare function follow(index: number, handlers?: FollowHandlers): { close(): void };
export declare function shutdown(): Promise<void>;
