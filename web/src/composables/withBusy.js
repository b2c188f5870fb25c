// Marks `key` busy in `set` while `work` runs, so a row's button shows its spinner and
// cannot be pressed twice; the mark goes whatever the work's outcome.
export async function withBusy(set, key, work) {
  set.add(key)
  try {
    return await work()
  } finally {
    set.delete(key)
  }
}
