// The page with its render batches timed; the instrument must load first.
import './instrument';
import '../src/main';
