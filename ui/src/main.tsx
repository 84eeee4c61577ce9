// Entry of the page's script: render the root into #root; nothing else runs at load.
import { render } from 'preact';
import { App } from './App';
import './index.css';

const root = document.getElementById('root');
if (root) render(<App />, root);
