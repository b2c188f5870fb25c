import { describe, expect, it } from 'vitest'
import {
  activityText,
  indicatorText,
  indicatorTone,
  statusBadgeLabel,
  statusFromLiveMessage,
  statusFromStatusReply,
} from '../../src/composables/status.js'

describe('status from the live channel', () => {
  it.each([
    ['sse:connection-status', { connected: true, status: 'connected' }, 'connected'],
    ['sse:connection-status', { connected: false, status: 'connecting' }, 'connecting'],
    ['sse:connection-status', { connected: false, status: 'error' }, 'error'],
    ['sse:connection-status', { connected: false, status: 'reconnecting' }, 'disconnected'],
    ['sse:connection-status', null, 'disconnected'],
    // The processor's events carry the new status in `message`.
    ['sse:status', { type: 'sse:status', orderId: '', message: 'error' }, 'error'],
    ['sse:status', { type: 'sse:status', orderId: '', message: 'disconnected' }, 'disconnected'],
    ['sse:status', { type: 'sse:status', orderId: '', message: 'connected' }, 'connected'],
    ['order:received', { type: 'order:received', orderId: 'o1' }, null],
  ])('%s %j -> %s', (type, data, want) => {
    expect(statusFromLiveMessage(type, data)).toBe(want)
  })

  it.each([
    [{ connected: true, status: 'connected' }, 'connected'],
    [{ connected: false, status: 'disconnected' }, 'disconnected'],
    [{ connected: false, status: 'connecting' }, 'connecting'],
    [{ connected: false, status: 'error' }, 'error'],
    // A reply that contradicts itself is not shown as connected.
    [{ connected: false, status: 'connected' }, 'disconnected'],
    [null, 'disconnected'],
  ])('status reply %j -> %s', (reply, want) => {
    expect(statusFromStatusReply(reply)).toBe(want)
  })
})

describe('how a status is drawn and named', () => {
  it.each([
    ['connected', 'green', false, 'connected', 'Connected', 'Successfully connected to API'],
    ['online', 'green', false, 'online', 'Unknown', 'Status changed'],
    ['connecting', 'yellow', true, 'connecting', 'Connecting', 'Attempting to connect...'],
    ['disconnected', 'red', false, 'disconnected', 'Disconnected', 'Disconnected from API'],
    ['offline', 'red', false, 'offline', 'Unknown', 'Status changed'],
    ['error', 'red', true, 'error', 'Error', 'Connection error occurred'],
    ['unknown', 'grey', false, 'Not configured', 'Unknown', 'Status changed'],
  ])('%s', (status, color, pulse, text, badge, activity) => {
    expect(indicatorTone(status)).toEqual({ color, pulse })
    expect(indicatorText(status)).toBe(text)
    expect(statusBadgeLabel(status)).toBe(badge)
    expect(activityText(status)).toBe(activity)
  })
})
