import { cleanup } from '@testing-library/preact';
import { afterEach, vi } from 'vitest';
import { fake } from '../../dev/fakeRuntime';

afterEach(() => {
  cleanup();
  fake.reset();
  vi.useRealTimers();
});
