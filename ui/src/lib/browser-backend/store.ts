// Books kept in the browser's IndexedDB: one record a book, its files as texts keyed by path.
// Every change is read and written in one read-write transaction; the browser runs those on
// one store one at a time, so a write made meanwhile is never lost and a new id is claimed once,
// even across tabs.
import { slugify } from '../library/wizard';
import { SETTINGS_PATH, SETTINGS_TEXT, plainBookFile } from './books';

export const DATABASE_NAME = 'folionest-browser-projects';
const DATABASE_VERSION = 1;
const STORE = 'projects';
// Each book's `updatedAt`, readable without reading the book.
const STAMPS = 'updated';
export const ID_PREFIX = 'browser://books/';

export interface BrowserProject {
  id: string;
  title: string;
  kind: 'book';
  files: Record<string, string>;
  createdAt: number;
  updatedAt: number;
}

const failure = (error: DOMException | null | undefined, sentence: string) => new Error(error?.message || sentence);

// One connection for the page's life: opening the database for each transaction costs more
// than most of them. It steps aside when another tab asks for a newer version.
let connection: { factory: IDBFactory; db: Promise<IDBDatabase> } | undefined;

function openDatabase(): Promise<IDBDatabase> {
  if (connection && connection.factory === indexedDB) return connection.db;
  const db = new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DATABASE_NAME, DATABASE_VERSION);
    } catch (e) {
      reject(new Error(e instanceof Error && e.message ? e.message : 'Could not open browser project database.'));
      return;
    }
    request.onupgradeneeded = () => {
      if (request.result.objectStoreNames.contains(STORE)) return;
      const store = request.result.createObjectStore(STORE, { keyPath: 'id' });
      store.createIndex(STAMPS, ['id', 'updatedAt']);
    };
    request.onsuccess = () => {
      const opened = request.result;
      const forget = () => {
        if (connection?.db === db) connection = undefined;
      };
      opened.onversionchange = () => {
        opened.close();
        forget();
      };
      opened.onclose = forget;
      resolve(opened);
    };
    request.onerror = () => reject(failure(request.error, 'Could not open browser project database.'));
    request.onblocked = () => reject(new Error('Could not open browser project database.'));
  });
  connection = { factory: indexedDB, db };
  // A failed opening is tried again by the next command.
  db.catch(() => {
    if (connection?.db === db) connection = undefined;
  });
  return db;
}

export function requestValue<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(failure(request.error, 'Browser project database request failed.'));
  });
}

/**
 * Runs `body` in one transaction on the store and answers its result once the transaction has
 * committed. `body` may await only requests of this store: anything else ends the transaction.
 */
async function inTransaction<T>(mode: IDBTransactionMode, body: (store: IDBObjectStore) => Promise<T>): Promise<T> {
  let tx: IDBTransaction;
  try {
    tx = (await openDatabase()).transaction(STORE, mode);
  } catch {
    // The kept connection was closed under us (another tab's upgrade, the browser): open anew.
    connection = undefined;
    tx = (await openDatabase()).transaction(STORE, mode);
  }
  const committed = new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(failure(tx.error, 'Browser project database transaction failed.'));
    tx.onabort = () => reject(failure(tx.error, 'Browser project database transaction failed.'));
  });
  let result: T;
  try {
    result = await body(tx.objectStore(STORE));
  } catch (e) {
    // Nothing of a failed change is kept.
    try {
      tx.abort();
    } catch {
      /* already finished */
    }
    await committed.catch(() => {});
    throw e;
  }
  await committed;
  return result;
}

// ---- books already read --------------------------------------------------------
// A long book is megabytes of text: reading it back from the database for every listing would
// cost more than the listing. Books read or written here are kept; a change another tab of the
// page commits reaches this one on the channel and drops its copy. Changes themselves always
// read the stored book inside their own transaction, never this copy.

const kept = new Map<string, BrowserProject>();
let keptFor: IDBFactory | undefined;
let channel: BroadcastChannel | undefined;

function keptBooks(): Map<string, BrowserProject> {
  // A copy belongs to the database it was read from (tests swap the factory).
  if (keptFor !== indexedDB) {
    kept.clear();
    keptFor = indexedDB;
  }
  if (!channel && typeof BroadcastChannel !== 'undefined') {
    channel = new BroadcastChannel(DATABASE_NAME);
    channel.onmessage = (e: MessageEvent) => {
      if (typeof e.data === 'string') kept.delete(e.data);
    };
    (channel as unknown as { unref?: () => void }).unref?.();
  }
  return kept;
}

function keep(project: BrowserProject): BrowserProject {
  Object.freeze(project.files);
  keptBooks().set(project.id, Object.freeze(project));
  return project;
}

function announce(id: string) {
  channel?.postMessage(id);
}

function notFound(id: string) {
  return new Error(`Browser project not found: ${id}`);
}

/** A book file and a settings file, whatever else the set holds. */
export function withRequiredFiles(files: Record<string, string>, nowMs: number): Record<string, string> {
  const out = { ...files };
  if (out['book.md'] === undefined) out['book.md'] = plainBookFile('Untitled Book', Math.floor(nowMs / 1000));
  if (out[SETTINGS_PATH] === undefined) out[SETTINGS_PATH] = SETTINGS_TEXT;
  return out;
}

/** The slug id of a title, with "-2", "-3", ... until it is not taken. */
export function freeId(title: string, taken: Set<string>): string {
  const base = ID_PREFIX + slugify(title);
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

export function countProjects(): Promise<number> {
  return inTransaction('readonly', (store) => requestValue(store.count()));
}

/** Every book; those read before come from their kept copies. */
export async function listProjects(): Promise<BrowserProject[]> {
  const books = keptBooks();
  return inTransaction('readonly', async (store) => {
    const ids = (await requestValue(store.getAllKeys())).map(String);
    for (const id of [...books.keys()]) if (!ids.includes(id)) books.delete(id);
    const out: BrowserProject[] = [];
    for (const id of ids) {
      const known = books.get(id);
      if (known) out.push(known);
      else {
        const project = (await requestValue(store.get(id))) as BrowserProject | undefined;
        if (project) out.push(keep(project));
      }
    }
    return out;
  });
}

/** The book, read once and kept; do not change what it answers. */
export async function loadProject(id: string): Promise<BrowserProject> {
  const known = keptBooks().get(id);
  if (known) return known;
  return inTransaction('readonly', async (store) => {
    const project = (await requestValue(store.get(id))) as BrowserProject | undefined;
    if (!project) throw notFound(id);
    return keep(project);
  });
}

export function projectExists(id: string): Promise<boolean> {
  return inTransaction('readonly', async (store) => (await requestValue(store.getKey(id))) !== undefined);
}

/**
 * Reads the book, lets `change` alter its record and stores it, in one transaction. `change`
 * runs synchronously; what it throws leaves the book as it was.
 */
export async function updateProject<T>(id: string, change: (project: BrowserProject) => T, nowMs = Date.now()): Promise<T> {
  let changed: BrowserProject | undefined;
  const result = await inTransaction('readwrite', async (store) => {
    const project = await currentProject(store, id);
    const answer = change(project);
    project.files = withRequiredFiles(project.files, nowMs);
    // Strictly later than the stored time: the time stamp tells a kept copy from a newer book.
    project.updatedAt = Math.max(nowMs, project.updatedAt + 1);
    await requestValue(store.put(project));
    changed = project;
    return answer;
  });
  // Kept only once the change is stored.
  keep(changed!);
  announce(id);
  return result;
}

/** The stored book inside a change: the kept copy when its time stamp is the stored one, else read. */
async function currentProject(store: IDBObjectStore, id: string): Promise<BrowserProject> {
  const copy = keptBooks().get(id);
  if (copy && store.indexNames.contains(STAMPS)) {
    const stamp = await storedStamp(store, id);
    if (stamp === undefined) throw notFound(id);
    if (stamp === copy.updatedAt) return { ...copy, files: { ...copy.files } };
  }
  const project = (await requestValue(store.get(id))) as BrowserProject | undefined;
  if (!project) throw notFound(id);
  return project;
}

function storedStamp(store: IDBObjectStore, id: string): Promise<number | undefined> {
  return new Promise((resolve, reject) => {
    const request = store.index(STAMPS).openKeyCursor(IDBKeyRange.bound([id, -Infinity], [id, Infinity]));
    request.onsuccess = () => {
      const key = request.result?.key;
      resolve(Array.isArray(key) ? Number(key[1]) : undefined);
    };
    request.onerror = () => reject(failure(request.error, 'Browser project database request failed.'));
  });
}

/** Stores a new book under a free id made from its title; the id is claimed in the same transaction. */
export function addProject(title: string, files: Record<string, string>, nowMs = Date.now()): Promise<BrowserProject> {
  return inTransaction('readwrite', async (store) => {
    const taken = new Set((await requestValue(store.getAllKeys())).map(String));
    const project: BrowserProject = {
      id: freeId(title, taken),
      title,
      kind: 'book',
      files: withRequiredFiles(files, nowMs),
      createdAt: nowMs,
      updatedAt: nowMs
    };
    await requestValue(store.add(project));
    return project;
  }).then((project) => {
    announce(project.id);
    return keep(project);
  });
}

/** Stores `make()` when the store holds no book; true when it did. */
export async function seedWhenEmpty(make: () => BrowserProject): Promise<boolean> {
  if ((await countProjects()) > 0) return false;
  return inTransaction('readwrite', async (store) => {
    if ((await requestValue(store.count())) > 0) return false;
    await requestValue(store.add(make()));
    return true;
  });
}
