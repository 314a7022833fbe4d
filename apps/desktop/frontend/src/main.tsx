import { startPage } from './startPage';

// Which input the user is on: focus rings that would otherwise show from the
// start (the machine list's) wait for a key press and go with a pointer press.
document.addEventListener('keydown', () => (document.documentElement.dataset.input = 'keyboard'), true);
document.addEventListener('pointerdown', () => delete document.documentElement.dataset.input, true);

const root = document.getElementById('root');
if (!root) throw new Error('#root missing from index.html');
void startPage(root);
